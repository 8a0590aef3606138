// The boards controller and what belongs to it: AutoSave, the navigation history, the local-change
// signal, the start-up image collection and the close hand-off.
export {
  boardsController,
  type BoardsController,
} from "./controller";
