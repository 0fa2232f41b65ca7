\ expect-error: 2:5: Attempted to divide by zero
1 0 /
X
