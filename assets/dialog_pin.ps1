$ErrorActionPreference = 'Stop'
Add-Type -AssemblyName System.Windows.Forms
Add-Type -AssemblyName System.Drawing
Add-Type -TypeDefinition @'
using System;
using System.Runtime.InteropServices;
public static class VorlaPromptWin32 {
    [DllImport("user32.dll")] public static extern bool SetForegroundWindow(IntPtr hWnd);
    [DllImport("user32.dll")] public static extern bool ShowWindow(IntPtr hWnd, int nCmdShow);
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

$state = @{ Answer = '' }

$form = New-Object System.Windows.Forms.Form
$form.Text = $env:VORLA_PROMPT_TITLE
$form.Size = New-Object System.Drawing.Size(540, 205)
$form.StartPosition = [System.Windows.Forms.FormStartPosition]::CenterScreen
$form.FormBorderStyle = [System.Windows.Forms.FormBorderStyle]::FixedDialog
$form.MinimizeBox = $false
$form.MaximizeBox = $false
$form.TopMost = $true
$form.ShowInTaskbar = $true

$label = New-Object System.Windows.Forms.Label
$label.Location = New-Object System.Drawing.Point(18, 18)
$label.Size = New-Object System.Drawing.Size(490, 52)
$label.AutoSize = $false
$label.Text = $env:VORLA_PROMPT_TEXT
$form.Controls.Add($label)

$pin = New-Object System.Windows.Forms.TextBox
$pin.Location = New-Object System.Drawing.Point(18, 78)
$pin.Size = New-Object System.Drawing.Size(490, 26)
$pin.UseSystemPasswordChar = $true
$pin.AutoCompleteMode = [System.Windows.Forms.AutoCompleteMode]::None
$form.Controls.Add($pin)

$ok = New-Object System.Windows.Forms.Button
$ok.Text = 'Valider'
$ok.Location = New-Object System.Drawing.Point(336, 120)
$ok.Size = New-Object System.Drawing.Size(82, 30)
$form.Controls.Add($ok)

$cancel = New-Object System.Windows.Forms.Button
$cancel.Text = 'Annuler'
$cancel.Location = New-Object System.Drawing.Point(426, 120)
$cancel.Size = New-Object System.Drawing.Size(82, 30)
$cancel.DialogResult = [System.Windows.Forms.DialogResult]::Cancel
$form.Controls.Add($cancel)

$form.AcceptButton = $ok
$form.CancelButton = $cancel

$ok.Add_Click({
    if ([string]::IsNullOrWhiteSpace($pin.Text)) {
        [void][System.Windows.Forms.MessageBox]::Show($form, 'Saisissez le PIN.', 'VORLA Plenmark',
            [System.Windows.Forms.MessageBoxButtons]::OK, [System.Windows.Forms.MessageBoxIcon]::Warning)
        return
    }
    $state.Answer = $pin.Text
    $form.DialogResult = [System.Windows.Forms.DialogResult]::OK
    $form.Close()
})

$form.Add_Shown({
    $form.TopMost = $true
    $form.Activate()
    $form.BringToFront()
    [void][VorlaPromptWin32]::ShowWindow($form.Handle, 9)
    [void][VorlaPromptWin32]::SetForegroundWindow($form.Handle)
    [void]$pin.Focus()
})

$result = $form.ShowDialog()
if ($result -eq [System.Windows.Forms.DialogResult]::OK) {
    Write-Answer $state.Answer
}
$form.Dispose()
