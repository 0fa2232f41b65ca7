\ expect: Stack: [5, 6]
: foo 5 ; : bar foo ; : foo 6 ; bar foo
