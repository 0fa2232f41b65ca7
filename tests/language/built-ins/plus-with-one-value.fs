\ expect-error: 2:3: <+> requires at least two data points on the stack
1 +
