\ expect-error: 2:1: drop requires at least one data point on the stack
drop
