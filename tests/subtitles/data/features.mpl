[10][25]/Hello|World
[30][40] / both|/lines
not a line
