$ErrorActionPreference = 'Stop'
Add-Type -AssemblyName System.Windows.Forms
Add-Type -AssemblyName System.Drawing
Add-Type -TypeDefinition @'
using System;
using System.Runtime.InteropServices;
public static class VorlaMobileConfirmWin32 {
    [DllImport("user32.dll")] public static extern bool SetForegroundWindow(IntPtr hWnd);
    [DllImport("user32.dll")] public static extern bool ShowWindow(IntPtr hWnd, int nCmdShow);
    [DllImport("user32.dll")] public static extern bool BringWindowToTop(IntPtr hWnd);
}
'@

# The answer goes to standard output as UTF-8 without a byte-order mark and
# without a line end; nothing else is written there.
function Write-Answer([string]$text) {
    $bytes = (New-Object System.Text.UTF8Encoding($false)).GetBytes($text)
    $out = [Console]::OpenStandardOutput()
    $out.Write($bytes, 0, $bytes.Length)
    $out.Flush()
}

$form = New-Object System.Windows.Forms.Form
$form.Text = $env:VORLA_MOBILE_TITLE
$form.Size = New-Object System.Drawing.Size(620, 315)
$form.StartPosition = [System.Windows.Forms.FormStartPosition]::CenterScreen
$form.FormBorderStyle = [System.Windows.Forms.FormBorderStyle]::FixedDialog
$form.MinimizeBox = $false
$form.MaximizeBox = $false
$form.TopMost = $true
$form.ShowInTaskbar = $true

$label = New-Object System.Windows.Forms.Label
$label.Location = New-Object System.Drawing.Point(18, 18)
$label.Size = New-Object System.Drawing.Size(570, 190)
$label.Text = $env:VORLA_MOBILE_TEXT
$form.Controls.Add($label)

$allow = New-Object System.Windows.Forms.Button
$allow.Text = 'Autoriser'
$allow.Location = New-Object System.Drawing.Point(392, 222)
$allow.Size = New-Object System.Drawing.Size(96, 34)
$allow.DialogResult = [System.Windows.Forms.DialogResult]::Yes
$form.Controls.Add($allow)

$refuse = New-Object System.Windows.Forms.Button
$refuse.Text = 'Refuser'
$refuse.Location = New-Object System.Drawing.Point(496, 222)
$refuse.Size = New-Object System.Drawing.Size(92, 34)
$refuse.DialogResult = [System.Windows.Forms.DialogResult]::No
$form.Controls.Add($refuse)

$form.AcceptButton = $allow
$form.CancelButton = $refuse

$form.Add_Shown({
    $form.TopMost = $true
    $form.Activate()
    $form.BringToFront()
    [void][VorlaMobileConfirmWin32]::ShowWindow($form.Handle, 9)
    [void][VorlaMobileConfirmWin32]::BringWindowToTop($form.Handle)
    [void][VorlaMobileConfirmWin32]::SetForegroundWindow($form.Handle)
    [void]$allow.Focus()
})

$result = $form.ShowDialog()
if ($result -eq [System.Windows.Forms.DialogResult]::Yes) {
    Write-Answer 'YES'
} else {
    Write-Answer 'NO'
}
$form.Dispose()
