// A process that does nothing: the baseline of a second launch, which should cost little more.
int main(void) { return 0; }
