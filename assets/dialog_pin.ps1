# PIN entry.
Add-Type -TypeDefinition @'
using System;
using System.Runtime.InteropServices;
public static class VorlaPromptWin32 {
    [DllImport("user32.dll")] public static extern bool SetForegroundWindow(IntPtr hWnd);
    [DllImport("user32.dll")] public static extern bool ShowWindow(IntPtr hWnd, int nCmdShow);
}
'@

$state = @{ Answer = '' }
$form = New-DialogForm $env:VORLA_PROMPT_TITLE 540 205

$label = Add-Control System.Windows.Forms.Label 18 18 490 52 $env:VORLA_PROMPT_TEXT
$label.AutoSize = $false

$pin = Add-Control System.Windows.Forms.TextBox 18 78 490 26 ''
$pin.UseSystemPasswordChar = $true
$pin.AutoCompleteMode = [System.Windows.Forms.AutoCompleteMode]::None

$ok = Add-Control System.Windows.Forms.Button 336 120 82 30 'Valider'
$cancel = Add-Control System.Windows.Forms.Button 426 120 82 30 'Annuler'
$cancel.DialogResult = [System.Windows.Forms.DialogResult]::Cancel
$form.AcceptButton = $ok
$form.CancelButton = $cancel

$ok.Add_Click({
    if ([string]::IsNullOrWhiteSpace($pin.Text)) {
        [void][System.Windows.Forms.MessageBox]::Show($form, 'Saisissez le PIN.', 'VORLA Plenmark',
            [System.Windows.Forms.MessageBoxButtons]::OK, [System.Windows.Forms.MessageBoxIcon]::Warning)
        return
    }
    Close-WithAnswer $form $state $pin.Text
})

Register-Front $form ([VorlaPromptWin32]) $pin $false
Show-Dialog $form $state
