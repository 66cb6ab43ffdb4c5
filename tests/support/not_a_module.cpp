// A shared library that loads but is not the filter: the host program must report it as broken.
int NotTheFilter() {
    return 0;
}
