$ echo '[[{"key":"Q","at":0},{"key":"K","at":0.05}],[{"key":"Q","at":0},{"key":"K","at":0.2}]]' | qkscan --self-test
[[1,1],[1,2]]
