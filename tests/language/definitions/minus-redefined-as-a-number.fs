\ expect: Stack: [1]
: - 1 ; -
