\ expect: Stack: [1, 4]
: dup drop ; : dup 4 ; 1 dup
