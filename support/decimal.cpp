// Placeholder until the decimal arithmetic lands.
