# The pieces a field makes in a --table CSV of a grid: points of the field (column 4, the stable
# mineral) side by side on the grid of step `step` from pH `ph0` and pe `pe0` belong to one piece.
# Prints the number of pieces. Usage: awk -F, -v field=NAME -v step=S -v ph0=X -v pe0=Y -f this
$4 == field {
  i = int(($1 - ph0) / step + 0.5); j = int(($2 - pe0) / step + 0.5)
  at[i " " j] = 1; todo[++n] = i " " j
}
END {
  pieces = 0
  for (k = 1; k <= n; k++) {
    if (!(todo[k] in at)) continue
    pieces++; delete at[todo[k]]; top = 0; stack[++top] = todo[k]
    while (top > 0) {
      split(stack[top--], p, " ")
      for (d = 0; d < 4; d++) {
        q = (p[1] + (d == 0) - (d == 1)) " " (p[2] + (d == 2) - (d == 3))
        if (q in at) { delete at[q]; stack[++top] = q }
      }
    }
  }
  print pieces
}
