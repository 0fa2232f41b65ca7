\ expect-error: 2:17: Undefined word: bar
: foo 1 ; : foo bar ;
