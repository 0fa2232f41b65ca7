\ expect-error: 2:7: Tried to start another word definition with <:> while defining a previous word
: f 1 : g
