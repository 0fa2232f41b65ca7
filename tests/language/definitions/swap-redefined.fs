\ expect: Stack: [1, 1]
: swap dup ; 1 swap
