# Mobile approval code: the six digits shown on the requesting device.
Add-Type -TypeDefinition @'
using System;
using System.Runtime.InteropServices;
public static class VorlaMobileCodeWin32 {
    [DllImport("user32.dll")] public static extern bool SetForegroundWindow(IntPtr hWnd);
    [DllImport("user32.dll")] public static extern bool ShowWindow(IntPtr hWnd, int nCmdShow);
    [DllImport("user32.dll")] public static extern bool BringWindowToTop(IntPtr hWnd);
}
'@

$state = @{ Answer = '' }
$form = New-DialogForm $env:VORLA_MOBILE_TITLE 620 330
[void](Add-Control System.Windows.Forms.Label 18 16 570 160 $env:VORLA_MOBILE_TEXT)

$code = Add-Control System.Windows.Forms.TextBox 18 182 570 38 ''
$code.Font = New-Object System.Drawing.Font('Segoe UI', 18, [System.Drawing.FontStyle]::Bold)
$code.MaxLength = 6
$code.TextAlign = [System.Windows.Forms.HorizontalAlignment]::Center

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

$verify = Add-Control System.Windows.Forms.Button 356 242 138 34 'Vérifier le code'
$cancel = Add-Control System.Windows.Forms.Button 502 242 86 34 'Annuler'
$cancel.DialogResult = [System.Windows.Forms.DialogResult]::Cancel
$form.AcceptButton = $verify
$form.CancelButton = $cancel

$verify.Add_Click({
    $digits = $code.Text -replace '[^0-9]', ''
    if ($digits.Length -ne 6) {
        [void][System.Windows.Forms.MessageBox]::Show($form, 'Saisissez exactement 6 chiffres.', 'VORLA',
            [System.Windows.Forms.MessageBoxButtons]::OK, [System.Windows.Forms.MessageBoxIcon]::Warning)
        return
    }
    Close-WithAnswer $form $state $digits
})

Register-Front $form ([VorlaMobileCodeWin32]) $code $true
Show-Dialog $form $state
