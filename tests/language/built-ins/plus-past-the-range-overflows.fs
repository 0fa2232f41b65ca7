\ expect-error: 2:9: Integer Overflow
32767 1 +
