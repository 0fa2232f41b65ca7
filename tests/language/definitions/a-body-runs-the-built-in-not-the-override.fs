\ expect: Stack: [7]
: + * ; : plus + ; 3 4 plus
