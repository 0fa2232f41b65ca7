\ expect: Stack: [1]
1 : foo 2 ;
