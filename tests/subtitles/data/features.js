#TIMERES 100
#PALETTE 3 15 0 0
#D 1 VT JBL
#DIRECTIVE 2 top JBR
#S 1.50
# comment line
0:00:01.00 0:00:02.50 D1 Top left
0:00:03.00 0:00:04.00 CF3FO3 {comment}Red\nnext~word \B bold\b \{x \C6red
0:00:05.00 0:00:06.00 [top] Named dir joined\
 line
0:00:07.00 0:00:08.00 HL10HR20SB plain
