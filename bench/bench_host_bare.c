/* A host that does nothing: the cost of a bare process. */
int main(void) {
    return 0;
}
