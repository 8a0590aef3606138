// Where this instance listens, known once both ports are bound.
export const service = {
  apiUrl: "",
  apiPort: 0,
  controlUrl: "",
};

// Every request is bounded: holds, delays and trickles included.
// (STANDIN_REQUEST_CEILING_SECONDS shortens it for the stand-in's own test of the ceiling.)
export const requestCeilingMs = Number(process.env.STANDIN_REQUEST_CEILING_SECONDS ?? "120") * 1000;
export const jsonBodyCap = 64 * 1024 * 1024;

// The web front end the share links point at (never served; links are opened by open-share-link).
export const frontendUrl = "https://app.standin.localhost";
