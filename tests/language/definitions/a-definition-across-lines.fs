\ expect: Stack: [9]
: sq dup
* ;
3 sq
