\ expect-error: 2:13: <+> requires at least two data points on the stack
: foo + ; 1 foo
