$ErrorActionPreference = 'Stop'
Add-Type -AssemblyName System.Windows.Forms
Add-Type -AssemblyName System.Drawing
Add-Type -TypeDefinition @'
using System;
using System.Runtime.InteropServices;
public static class VorlaMobileCodeWin32 {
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

$state = @{ Answer = '' }

$form = New-Object System.Windows.Forms.Form
$form.Text = $env:VORLA_MOBILE_TITLE
$form.Size = New-Object System.Drawing.Size(620, 330)
$form.StartPosition = [System.Windows.Forms.FormStartPosition]::CenterScreen
$form.FormBorderStyle = [System.Windows.Forms.FormBorderStyle]::FixedDialog
$form.MinimizeBox = $false
$form.MaximizeBox = $false
$form.TopMost = $true
$form.ShowInTaskbar = $true

$label = New-Object System.Windows.Forms.Label
$label.Location = New-Object System.Drawing.Point(18, 16)
$label.Size = New-Object System.Drawing.Size(570, 160)
$label.Text = $env:VORLA_MOBILE_TEXT
$form.Controls.Add($label)

$code = New-Object System.Windows.Forms.TextBox
$code.Location = New-Object System.Drawing.Point(18, 182)
$code.Size = New-Object System.Drawing.Size(570, 38)
$code.Font = New-Object System.Drawing.Font('Segoe UI', 18, [System.Drawing.FontStyle]::Bold)
$code.MaxLength = 6
$code.TextAlign = [System.Windows.Forms.HorizontalAlignment]::Center
$form.Controls.Add($code)

# Typing: only digits (and control keys such as backspace) get through.
$code.Add_KeyPress({
    $c = $_.KeyChar
    if (-not [char]::IsControl($c) -and ($c -lt [char]'0' -or $c -gt [char]'9')) {
        $_.Handled = $true
    }
})

# Pasting from the keyboard: the clipboard's digits only, so a code copied with
# blanks between its digits still fits the six places of the box.
$code.Add_KeyDown({
    $keys = [System.Windows.Forms.Keys]
    $paste = ($_.Control -and $_.KeyCode -eq $keys::V) -or ($_.Shift -and $_.KeyCode -eq $keys::Insert)
    if ($paste) {
        $_.Handled = $true
        $_.SuppressKeyPress = $true
        $code.SelectedText = ([System.Windows.Forms.Clipboard]::GetText() -replace '[^0-9]', '')
    }
})

$verify = New-Object System.Windows.Forms.Button
$verify.Text = 'Vérifier le code'
$verify.Location = New-Object System.Drawing.Point(356, 242)
$verify.Size = New-Object System.Drawing.Size(138, 34)
$form.Controls.Add($verify)

$cancel = New-Object System.Windows.Forms.Button
$cancel.Text = 'Annuler'
$cancel.Location = New-Object System.Drawing.Point(502, 242)
$cancel.Size = New-Object System.Drawing.Size(86, 34)
$cancel.DialogResult = [System.Windows.Forms.DialogResult]::Cancel
$form.Controls.Add($cancel)

$form.AcceptButton = $verify
$form.CancelButton = $cancel

$verify.Add_Click({
    $digits = $code.Text -replace '[^0-9]', ''
    if ($digits.Length -ne 6) {
        [void][System.Windows.Forms.MessageBox]::Show($form, 'Saisissez exactement 6 chiffres.', 'VORLA',
            [System.Windows.Forms.MessageBoxButtons]::OK, [System.Windows.Forms.MessageBoxIcon]::Warning)
        return
    }
    $state.Answer = $digits
    $form.DialogResult = [System.Windows.Forms.DialogResult]::OK
    $form.Close()
})

$form.Add_Shown({
    $form.TopMost = $true
    $form.Activate()
    $form.BringToFront()
    [void][VorlaMobileCodeWin32]::ShowWindow($form.Handle, 9)
    [void][VorlaMobileCodeWin32]::BringWindowToTop($form.Handle)
    [void][VorlaMobileCodeWin32]::SetForegroundWindow($form.Handle)
    [void]$code.Focus()
})

$result = $form.ShowDialog()
if ($result -eq [System.Windows.Forms.DialogResult]::OK) {
    Write-Answer $state.Answer
}
$form.Dispose()
