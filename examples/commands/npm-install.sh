npm install qkscan
