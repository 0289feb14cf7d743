// Backend of the platform interfaces over the bench.
