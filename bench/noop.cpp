// Does nothing: the driver times it to learn what starting and ending a
// process costs under Wine, so that cost can be taken out of the others.
int wmain() { return 0; }
