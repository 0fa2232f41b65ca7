\ expect: Stack: []

  	
