// Files the bundler hands over as their packed address.
declare module "*?url" {
  const url: string;
  export default url;
}
