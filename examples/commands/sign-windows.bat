signtool sign /fd SHA256 /tr http://timestamp.example.com /td SHA256 /f cert.pfx /p PASSWORD qkscan.exe
signtool verify /pa qkscan.exe
