// Stand-in library; entry points follow.
