/* Does nothing with its arguments: the cost of starting a process. */
int main(void) { return 0; }
