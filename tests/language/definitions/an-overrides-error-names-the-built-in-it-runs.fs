\ expect-error: 2:17: <swap> requires at least two data points on the stack
: over swap ; 1 over
