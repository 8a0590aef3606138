// Where this instance listens, known once both ports are bound.
export const service = {
  apiUrl: "",
  apiPort: 0,
  controlUrl: "",
};

// Every request is bounded: holds, delays and trickles included.
export const requestCeilingMs = 120_000;
export const jsonBodyCap = 64 * 1024 * 1024;
