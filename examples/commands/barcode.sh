zint -b CODE128 -d QKDATUM --whitesp=10 --scale=2 -o qkdatum.svg   # the file in this folder
zint -b CODE128 -d QKDATUM --whitesp=10 --scale=4 -o qkdatum.png   # a larger bitmap
