// Never run: linked with every library kald opens on first use, so that the package's
// dependencies can be read from its ELF header as from kald's own.
int main() { return 0; }
