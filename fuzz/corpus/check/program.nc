%
:1001 (FLANGE: A)
N1 G01 x1 [
%
M30
