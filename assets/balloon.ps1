$ErrorActionPreference = 'Stop'
Add-Type -AssemblyName System.Windows.Forms
Add-Type -AssemblyName System.Drawing
$icon = New-Object System.Windows.Forms.NotifyIcon
$icon.Icon = [System.Drawing.SystemIcons]::Information
$icon.Visible = $true
$icon.BalloonTipTitle = $env:VORLA_NOTIFY_TITLE
$icon.BalloonTipText = $env:VORLA_NOTIFY_TEXT
$icon.ShowBalloonTip(2500)
Start-Sleep -Milliseconds 2800
$icon.Dispose()
