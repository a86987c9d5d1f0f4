$ErrorActionPreference = 'Stop'
Add-Type -AssemblyName System.Windows.Forms
Add-Type -AssemblyName System.Drawing
Add-Type -TypeDefinition @'
using System;
using System.Runtime.InteropServices;
public static class VorlaNewPinWin32 {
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
$form.Size = New-Object System.Drawing.Size(590, 345)
$form.StartPosition = [System.Windows.Forms.FormStartPosition]::CenterScreen
$form.FormBorderStyle = [System.Windows.Forms.FormBorderStyle]::FixedDialog
$form.MinimizeBox = $false
$form.MaximizeBox = $false
$form.TopMost = $true
$form.ShowInTaskbar = $true

function New-Label([int]$left, [int]$top, [int]$width, [int]$height, [string]$text) {
    $l = New-Object System.Windows.Forms.Label
    $l.Location = New-Object System.Drawing.Point($left, $top)
    $l.Size = New-Object System.Drawing.Size($width, $height)
    $l.Text = $text
    $form.Controls.Add($l)
    return $l
}

function New-PinBox([int]$top) {
    $b = New-Object System.Windows.Forms.TextBox
    $b.Location = New-Object System.Drawing.Point(18, $top)
    $b.Size = New-Object System.Drawing.Size(466, 26)
    $b.UseSystemPasswordChar = $true
    $b.AutoCompleteMode = [System.Windows.Forms.AutoCompleteMode]::None
    $form.Controls.Add($b)
    return $b
}

# "Voir" shows the box's PIN, "Masq." hides it again; the focus returns to the box.
function New-ShowButton([int]$top, $box) {
    $t = New-Object System.Windows.Forms.Button
    $t.Text = 'Voir'
    $t.Location = New-Object System.Drawing.Point(492, $top)
    $t.Size = New-Object System.Drawing.Size(66, 29)
    $t.Add_Click({
        $box.UseSystemPasswordChar = -not $box.UseSystemPasswordChar
        if ($box.UseSystemPasswordChar) { $t.Text = 'Voir' } else { $t.Text = 'Masq.' }
        [void]$box.Focus()
    }.GetNewClosure())
    $form.Controls.Add($t)
    return $t
}

[void](New-Label 18 16 540 48 $env:VORLA_PROMPT_TEXT)
[void](New-Label 18 72 510 20 'PIN (8 caractères minimum)')
$pin1 = New-PinBox 95
[void](New-ShowButton 93 $pin1)
[void](New-Label 18 132 510 20 'Confirmer le PIN')
$pin2 = New-PinBox 155
[void](New-ShowButton 153 $pin2)
$status = New-Label 18 190 540 22 'Saisissez puis confirmez le même PIN.'
$status.ForeColor = [System.Drawing.Color]::FromArgb(100, 116, 139)
[void](New-Label 18 216 320 36 'Le PIN reste uniquement sur ce poste et ne transite jamais par VORLA.')

$create = New-Object System.Windows.Forms.Button
$create.Text = 'Créer la clé'
$create.Location = New-Object System.Drawing.Point(362, 232)
$create.Size = New-Object System.Drawing.Size(96, 32)
$create.Enabled = $false
$form.Controls.Add($create)

$cancel = New-Object System.Windows.Forms.Button
$cancel.Text = 'Annuler'
$cancel.Location = New-Object System.Drawing.Point(466, 232)
$cancel.Size = New-Object System.Drawing.Size(92, 32)
$cancel.DialogResult = [System.Windows.Forms.DialogResult]::Cancel
$form.Controls.Add($cancel)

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
    $state.Answer = $pin1.Text
    $form.DialogResult = [System.Windows.Forms.DialogResult]::OK
    $form.Close()
})

$form.Add_Shown({
    $form.TopMost = $true
    $form.Activate()
    $form.BringToFront()
    [void][VorlaNewPinWin32]::ShowWindow($form.Handle, 9)
    [void][VorlaNewPinWin32]::SetForegroundWindow($form.Handle)
    [void]$pin1.Focus()
})

$result = $form.ShowDialog()
if ($result -eq [System.Windows.Forms.DialogResult]::OK) {
    Write-Answer $state.Answer
}
$form.Dispose()
