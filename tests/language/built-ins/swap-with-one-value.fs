\ expect-error: 2:3: <swap> requires at least two data points on the stack
1 swap
