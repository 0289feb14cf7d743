// Replaced by the bench model.
