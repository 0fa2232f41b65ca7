\ expect: Stack: [11]
: foo 10 ; : foo foo 1 + ; foo
