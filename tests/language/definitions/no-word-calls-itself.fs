\ expect-error: 2:7: Undefined word: foo
: foo foo ;
