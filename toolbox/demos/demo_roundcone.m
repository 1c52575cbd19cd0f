% A short example of roundcone: project a few (vector, scalar) pairs onto the
% epigraph of the Euclidean norm and show that each result lies in the cone.
y = [3 0 1 -2; 4 0 0 2];
s = [0 -1 2 1];
[x, t] = roundcone (y, s);
printf ("pixel  y                s       ->  x                t      norm(x)\n");
for p = 1:columns (y)
  printf ("%3d    (%5.2f, %5.2f)  %6.2f  ->  (%5.2f, %5.2f)  %6.3f  %6.3f\n", ...
          p, y(1, p), y(2, p), s(p), x(1, p), x(2, p), t(p), norm (x(:, p)));
end
