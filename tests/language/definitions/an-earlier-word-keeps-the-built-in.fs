\ expect: Stack: [2, 1]
: swap dup ; : flip swap ; 1 2 flip
