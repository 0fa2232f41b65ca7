\ expect-error: 2:5: Unexpected end of token stream: was expecting ; after starting def for f
1 2 : f
