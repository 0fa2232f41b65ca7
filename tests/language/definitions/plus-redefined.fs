\ expect: Stack: [12]
: + * ; 3 4 +
