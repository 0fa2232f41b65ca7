\ expect-error: 2:1: Couldn't identify token type: X
X
1 0 /
