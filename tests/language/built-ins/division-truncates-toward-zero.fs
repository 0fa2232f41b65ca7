\ expect: Stack: [-3]
-7 2 /
