\ expect-error: 2:1: Undefined word: foo
foo :
