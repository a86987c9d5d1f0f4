# PIN creation: the PIN typed twice, at least 8 characters.
Add-Type -TypeDefinition @'
using System;
using System.Runtime.InteropServices;
public static class VorlaNewPinWin32 {
    [DllImport("user32.dll")] public static extern bool SetForegroundWindow(IntPtr hWnd);
    [DllImport("user32.dll")] public static extern bool ShowWindow(IntPtr hWnd, int nCmdShow);
}
'@

$state = @{ Answer = '' }
$form = New-DialogForm $env:VORLA_PROMPT_TITLE 590 345

# A masked PIN box with its "Voir" button, which shows the PIN ("Masq." then hides
# it again) and gives the focus back to the box.
function Add-PinBox([int]$top) {
    $box = Add-Control System.Windows.Forms.TextBox 18 $top 466 26 ''
    $box.UseSystemPasswordChar = $true
    $box.AutoCompleteMode = [System.Windows.Forms.AutoCompleteMode]::None
    $toggle = Add-Control System.Windows.Forms.Button 492 ($top - 2) 66 29 'Voir'
    $toggle.Add_Click({
        $box.UseSystemPasswordChar = -not $box.UseSystemPasswordChar
        if ($box.UseSystemPasswordChar) { $toggle.Text = 'Voir' } else { $toggle.Text = 'Masq.' }
        [void]$box.Focus()
    }.GetNewClosure())
    return $box
}

[void](Add-Control System.Windows.Forms.Label 18 16 540 48 $env:VORLA_PROMPT_TEXT)
[void](Add-Control System.Windows.Forms.Label 18 72 510 20 'PIN (8 caractères minimum)')
$pin1 = Add-PinBox 95
[void](Add-Control System.Windows.Forms.Label 18 132 510 20 'Confirmer le PIN')
$pin2 = Add-PinBox 155
$status = Add-Control System.Windows.Forms.Label 18 190 540 22 'Saisissez puis confirmez le même PIN.'
$status.ForeColor = [System.Drawing.Color]::FromArgb(100, 116, 139)
[void](Add-Control System.Windows.Forms.Label 18 216 320 36 'Le PIN reste uniquement sur ce poste et ne transite jamais par VORLA.')

$create = Add-Control System.Windows.Forms.Button 362 232 96 32 'Créer la clé'
$create.Enabled = $false
$cancel = Add-Control System.Windows.Forms.Button 466 232 92 32 'Annuler'
$cancel.DialogResult = [System.Windows.Forms.DialogResult]::Cancel
$form.AcceptButton = $create
$form.CancelButton = $cancel

# The first matching rule decides; the boxes are compared exactly, case included.
$updateStatus = {
    if ($pin1.Text.Length -lt 8) {
        $create.Enabled = $false
        $status.Text = 'Le PIN doit contenir au moins 8 caractères.'
        $status.ForeColor = [System.Drawing.Color]::FromArgb(180, 55, 65)
    } elseif ($pin2.Text.Length -eq 0) {
        $create.Enabled = $false
        $status.Text = 'Confirmez le PIN pour continuer.'
        $status.ForeColor = [System.Drawing.Color]::FromArgb(145, 99, 22)
    } elseif (-not [string]::Equals($pin1.Text, $pin2.Text, [System.StringComparison]::Ordinal)) {
        $create.Enabled = $false
        $status.Text = 'Les deux PIN ne correspondent pas.'
        $status.ForeColor = [System.Drawing.Color]::FromArgb(180, 55, 65)
    } else {
        $create.Enabled = $true
        $status.Text = 'Les deux PIN correspondent ✓'
        $status.ForeColor = [System.Drawing.Color]::FromArgb(24, 116, 77)
    }
}
$pin1.Add_TextChanged($updateStatus)
$pin2.Add_TextChanged($updateStatus)

$create.Add_Click({
    if (-not $create.Enabled) { return }
    Close-WithAnswer $form $state $pin1.Text
})

Register-Front $form ([VorlaNewPinWin32]) $pin1 $false
Show-Dialog $form $state
