# File picker for adding a key file by hand (runs after dialog_common.ps1).
# Writes the chosen file's full path, and nothing else, when the user confirms.

# An invisible owner, so the picker opens in front of other windows.
$owner = New-Object System.Windows.Forms.Form
$owner.ShowInTaskbar = $false
$owner.Opacity = 0
$owner.StartPosition = [System.Windows.Forms.FormStartPosition]::CenterScreen
$owner.Size = New-Object System.Drawing.Size(1, 1)
$owner.TopMost = $true
$owner.Show()
$owner.Activate()

try {
    $picker = New-Object System.Windows.Forms.OpenFileDialog
    $picker.Title = 'Ajouter une VORLA KEY'
    $picker.Filter = 'VORLA KEY (*.vorla;*.vlkey)|*.vorla;*.vlkey|Tous les fichiers (*.*)|*.*'
    $picker.Multiselect = $false
    $picker.CheckFileExists = $true
    $picker.RestoreDirectory = $true
    if ($picker.ShowDialog($owner) -eq [System.Windows.Forms.DialogResult]::OK) {
        Write-Answer $picker.FileName
    }
    $picker.Dispose()
} finally {
    $owner.Close()
    $owner.Dispose()
}
