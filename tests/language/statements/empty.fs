\ expect: Stack: []
