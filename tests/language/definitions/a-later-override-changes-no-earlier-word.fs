\ expect: Stack: [2, 1]
: flip swap ; : swap dup ; 1 2 flip
