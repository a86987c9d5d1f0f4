# Mobile approval confirmation: always answers, "YES" or "NO".
Add-Type -TypeDefinition @'
using System;
using System.Runtime.InteropServices;
public static class VorlaMobileConfirmWin32 {
    [DllImport("user32.dll")] public static extern bool SetForegroundWindow(IntPtr hWnd);
    [DllImport("user32.dll")] public static extern bool ShowWindow(IntPtr hWnd, int nCmdShow);
    [DllImport("user32.dll")] public static extern bool BringWindowToTop(IntPtr hWnd);
}
'@

$form = New-DialogForm $env:VORLA_MOBILE_TITLE 620 315
[void](Add-Control System.Windows.Forms.Label 18 18 570 190 $env:VORLA_MOBILE_TEXT)
$allow = Add-Control System.Windows.Forms.Button 392 222 96 34 'Autoriser'
$allow.DialogResult = [System.Windows.Forms.DialogResult]::Yes
$refuse = Add-Control System.Windows.Forms.Button 496 222 92 34 'Refuser'
$refuse.DialogResult = [System.Windows.Forms.DialogResult]::No
$form.AcceptButton = $allow
$form.CancelButton = $refuse

Register-Front $form ([VorlaMobileConfirmWin32]) $allow $true
$result = $form.ShowDialog()
if ($result -eq [System.Windows.Forms.DialogResult]::Yes) {
    Write-Answer 'YES'
} else {
    Write-Answer 'NO'
}
$form.Dispose()
