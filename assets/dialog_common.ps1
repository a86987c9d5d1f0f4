$ErrorActionPreference = 'Stop'
# Shared by the four dialogs: the agent runs this part first, then the dialog's own.
Add-Type -AssemblyName System.Windows.Forms
Add-Type -AssemblyName System.Drawing

# The answer goes to standard output as UTF-8 without a byte-order mark and
# without a line end; nothing else is written there.
function Write-Answer([string]$text) {
    $bytes = (New-Object System.Text.UTF8Encoding($false)).GetBytes($text)
    $out = [Console]::OpenStandardOutput()
    $out.Write($bytes, 0, $bytes.Length)
    $out.Flush()
}

# The form every dialog shows: centred, fixed border, no minimise or maximise box,
# always on top, in the taskbar.
function New-DialogForm([string]$title, [int]$width, [int]$height) {
    $f = New-Object System.Windows.Forms.Form
    $f.Text = $title
    $f.Size = New-Object System.Drawing.Size($width, $height)
    $f.StartPosition = [System.Windows.Forms.FormStartPosition]::CenterScreen
    $f.FormBorderStyle = [System.Windows.Forms.FormBorderStyle]::FixedDialog
    $f.MinimizeBox = $false
    $f.MaximizeBox = $false
    $f.TopMost = $true
    $f.ShowInTaskbar = $true
    return $f
}

# A control of `$type` placed on `$form` at (left, top), width x height.
function Add-Control([string]$type, [int]$left, [int]$top, [int]$width, [int]$height, [string]$text) {
    $c = New-Object $type
    $c.Location = New-Object System.Drawing.Point($left, $top)
    $c.Size = New-Object System.Drawing.Size($width, $height)
    $c.Text = $text
    $form.Controls.Add($c)
    return $c
}

# When shown: on top again, activated, in front, restored, in the foreground, and
# the keyboard focus on `$first`.
function Register-Front($form, [type]$win32, $first, [bool]$bringToTop) {
    $form.Add_Shown({
        $form.TopMost = $true
        $form.Activate()
        $form.BringToFront()
        [void]$win32::ShowWindow($form.Handle, 9)
        if ($bringToTop) { [void]$win32::BringWindowToTop($form.Handle) }
        [void]$win32::SetForegroundWindow($form.Handle)
        [void]$first.Focus()
    }.GetNewClosure())
}

# Stores the answer and closes the form with the OK result.
function Close-WithAnswer($form, $state, [string]$answer) {
    $state.Answer = $answer
    $form.DialogResult = [System.Windows.Forms.DialogResult]::OK
    $form.Close()
}

# Shows the form until it closes; writes the stored answer only after OK.
function Show-Dialog($form, $state) {
    $result = $form.ShowDialog()
    if ($result -eq [System.Windows.Forms.DialogResult]::OK) {
        Write-Answer $state.Answer
    }
    $form.Dispose()
}
