\ expect: Stack: [7, 7, 7]
: dup dup dup ; 7 dup
